import { render } from 'preact';
import './theme.css';
import { WizardApp } from './WizardApp';

render(<WizardApp />, document.getElementById('root')!);
