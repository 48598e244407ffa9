import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

export type Theme = 'system' | 'light' | 'dark';
export type ThemePreset = 'lumen' | 'ember' | 'jade' | 'violet';
export type Mode = 'light' | 'dark';

export const THEME_PRESETS: { id: ThemePreset; label: string; light: string; dark: string }[] = [
  { id: 'lumen', label: '潮汐蓝', light: '#1d67f0', dark: '#3385fb' },
  { id: 'ember', label: '暖橙', light: '#ea580c', dark: '#f97316' },
  { id: 'jade', label: '翡翠绿', light: '#059669', dark: '#10b981' },
  { id: 'violet', label: '紫罗兰', light: '#7c3aed', dark: '#8b5cf6' },
];

interface ThemeState {
  theme: Theme;
  themePreset: ThemePreset;
  effectiveMode: Mode;
  setTheme: (theme: Theme) => void;
  setPreset: (preset: ThemePreset) => void;
}

// The entry page's inline script reads the same key and fields before the bundle runs.
export const useTheme = create<ThemeState>()(
  persist(
    (set) => ({
      theme: 'system',
      themePreset: 'lumen',
      effectiveMode: 'light',
      setTheme: (theme) => set({ theme }),
      setPreset: (themePreset) => set({ themePreset }),
    }),
    { name: 'cv-theme-storage', version: 0, storage: createJSONStorage(() => localStorage) },
  ),
);

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-color-scheme: dark)').matches;
}

export function applyTheme(): void {
  const { theme, themePreset, effectiveMode } = useTheme.getState();
  const mode: Mode = theme === 'light' || theme === 'dark' ? theme : systemPrefersDark() ? 'dark' : 'light';
  const root = document.documentElement;
  root.classList.remove(mode === 'dark' ? 'light' : 'dark');
  root.classList.add(mode);
  root.setAttribute('data-preset', themePreset);
  root.style.backgroundColor = mode === 'dark' ? '#0a0f1a' : '#f8fafc';
  if (effectiveMode !== mode) useTheme.setState({ effectiveMode: mode });
}

/** Applies the theme now and on every change of the store or, while following the system, of the system scheme. */
export function startTheme(): () => void {
  applyTheme();
  const unsubscribe = useTheme.subscribe((s, prev) => {
    if (s.theme !== prev.theme || s.themePreset !== prev.themePreset) applyTheme();
  });
  const media = typeof window.matchMedia === 'function' ? window.matchMedia('(prefers-color-scheme: dark)') : null;
  const onSystemChange = () => {
    if (useTheme.getState().theme === 'system') applyTheme();
  };
  media?.addEventListener('change', onSystemChange);
  return () => {
    unsubscribe();
    media?.removeEventListener('change', onSystemChange);
  };
}
