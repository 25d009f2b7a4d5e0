import { render } from 'preact';
import './theme.css';

// Placeholder frame until the wizard lands: proves module loading, styles and lazy import.
function App() {
  const close = async () => {
    const { closeWindow } = await import('./window');
    await closeWindow();
  };
  return (
    <div data-installer-drag-region>
      <p id="status">Brisel</p>
      <button id="close" onClick={close}>关闭</button>
    </div>
  );
}

render(<App />, document.getElementById('app')!);
