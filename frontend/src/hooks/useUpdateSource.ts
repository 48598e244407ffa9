import { useEffect, useState } from 'react';
import { api } from '../api/general';

/**
 * Whether this build has an update source (a manifest address and a signing key): null until the
 * program answers, and null when it cannot be asked.
 */
export function useUpdateSource(): boolean | null {
  const [has, setHas] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    api.hasUpdateSource().then(
      (v) => {
        if (live) setHas(v === true);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return has;
}
