// The page every window loads: set the page up, then show the view of the window's label.

import { mount } from 'svelte';
import App from './App.svelte';
import './app.css';
import { setUpPage } from './lib/foundation/pageSetup';

// The hub's own chunk starts loading beside the page's set-up rather than after it.
if (new URLSearchParams(location.search).get('label') === 'hub') void import('./views/hub/HubView.svelte');

const page = await setUpPage();
mount(App, { target: document.body, props: { page } });
