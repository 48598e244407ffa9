import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import type { PageId } from '../lib/pages';

interface NavOrderState {
  order: string[];
  setOrder: (order: PageId[]) => void;
}

/** The stored menu order; the menu shows computeMenuOrder(order). */
export const useNavOrder = create<NavOrderState>()(
  persist(
    (set) => ({
      order: [],
      setOrder: (order) => set({ order: [...order] }),
    }),
    { name: 'cv-nav-order', version: 0, storage: createJSONStorage(() => localStorage) },
  ),
);
