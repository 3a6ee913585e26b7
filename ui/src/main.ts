// The page every window loads: set the page up, then show the view of the window's label.

import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';
import { setUpPage } from './lib/foundation/pageSetup';

const page = await setUpPage();
mount(App, { target: document.body, props: { page } });
