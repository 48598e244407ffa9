import { configure } from '@testing-library/react';

// Page tests wait for whole pages to settle under jsdom. A wait ends as soon as its condition holds, so a
// generous limit costs nothing and keeps a loaded two-core machine from failing them.
configure({ asyncUtilTimeout: 30_000 });
