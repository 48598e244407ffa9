import { describe, expect, it, vi } from 'vitest';
import { useNavOrder } from './navOrder';
import { applyTheme, startTheme, useTheme } from './theme';

describe('persisted stores', () => {
  it('write {"state":…,"version":0} under their keys', () => {
    useNavOrder.getState().setOrder(['settings', 'home']);
    expect(JSON.parse(localStorage.getItem('cv-nav-order')!)).toEqual({ state: { order: ['settings', 'home'] }, version: 0 });
    useTheme.getState().setTheme('dark');
    useTheme.getState().setPreset('jade');
    applyTheme();
    expect(JSON.parse(localStorage.getItem('cv-theme-storage')!)).toEqual({
      state: { theme: 'dark', themePreset: 'jade', effectiveMode: 'dark' },
      version: 0,
    });
  });

  it('applying the theme sets the mode class, the preset and the page colour', () => {
    useTheme.setState({ theme: 'light', themePreset: 'violet' });
    applyTheme();
    const root = document.documentElement;
    expect(root.classList.contains('light')).toBe(true);
    expect(root.classList.contains('dark')).toBe(false);
    expect(root.getAttribute('data-preset')).toBe('violet');
    expect(useTheme.getState().effectiveMode).toBe('light');
    useTheme.setState({ theme: 'dark' });
    applyTheme();
    expect(root.classList.contains('dark')).toBe(true);
    expect(root.classList.contains('light')).toBe(false);
  });
});

describe('following the system scheme', () => {
  it('switches at once while the theme is "system", and not after a fixed choice', () => {
    let dark = false;
    const listeners = new Set<() => void>();
    vi.stubGlobal('matchMedia', (query: string) => ({
      media: query,
      get matches() {
        return dark;
      },
      addEventListener: (_: string, cb: () => void) => listeners.add(cb),
      removeEventListener: (_: string, cb: () => void) => listeners.delete(cb),
    }));
    const systemChanges = (toDark: boolean) => {
      dark = toDark;
      listeners.forEach((cb) => cb());
    };
    try {
      useTheme.setState({ theme: 'system', themePreset: 'lumen' });
      const stop = startTheme();
      const root = document.documentElement;
      expect(root.classList.contains('light')).toBe(true);
      systemChanges(true);
      expect(root.classList.contains('dark')).toBe(true);
      expect(useTheme.getState().effectiveMode).toBe('dark');
      useTheme.getState().setTheme('light');
      expect(root.classList.contains('light')).toBe(true);
      systemChanges(false);
      systemChanges(true);
      expect(root.classList.contains('light')).toBe(true);
      stop();
      expect(listeners.size).toBe(0);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
