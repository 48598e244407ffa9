import { configure } from '@testing-library/react';

// Page tests wait for whole pages to settle under jsdom; on a busy machine one second is not enough.
configure({ asyncUtilTimeout: 5_000 });
