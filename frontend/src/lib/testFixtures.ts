import type { ProviderConfig } from '../api/types';

/** A platform configuration with a key, unpaused and never tested, changed by `over`. */
export const providerConfig = (over: Partial<ProviderConfig> = {}): ProviderConfig => ({
  provider: 'kimi',
  maskedKey: 'sk-a...wxyz',
  hasKey: true,
  model: '',
  baseUrl: '',
  paused: false,
  lastTestOk: null,
  ...over,
});
