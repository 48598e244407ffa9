import { create } from 'zustand';
import type { ComponentType } from 'react';

/** Set-up guides by platform id; the settings page registers the guides it owns. */
const guides = new Map<string, ComponentType<{ onClose: () => void }>>();

export function registerPlatformGuide(platformId: string, guide: ComponentType<{ onClose: () => void }>): void {
  guides.set(platformId, guide);
}

export function platformGuide(platformId: string) {
  return guides.get(platformId);
}

export function hasPlatformGuide(platformId: string): boolean {
  return guides.has(platformId);
}

interface GuideState {
  platformId: string | null;
  open: (platformId: string) => void;
  close: () => void;
}

export const useGuide = create<GuideState>((set) => ({
  platformId: null,
  open: (platformId) => set({ platformId }),
  close: () => set({ platformId: null }),
}));
