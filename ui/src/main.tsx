import { render } from 'preact';
import './theme.css';
import { WizardApp } from './WizardApp';
import { announceFirstScreen } from './ready';
import { paintBackdropWhenStyled } from './backdrop';

paintBackdropWhenStyled();
render(<WizardApp />, document.getElementById('root')!);
if (import.meta.env.INSTALLER_AUTOMATION === '1') announceFirstScreen();
