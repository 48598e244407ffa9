import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { startLiveState } from './live/subscriptions';
import './index.css';

// The live events are subscribed before anything renders, so no progress event is missed.
startLiveState();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
