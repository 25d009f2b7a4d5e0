import { render } from 'preact';
import './theme.css';
import { WizardApp } from './WizardApp';
import { announceFirstScreen } from './ready';
import { paintBackdrop } from './backdrop';

paintBackdrop();
render(<WizardApp />, document.getElementById('root')!);
if (import.meta.env.INSTALLER_AUTOMATION === '1') announceFirstScreen();
