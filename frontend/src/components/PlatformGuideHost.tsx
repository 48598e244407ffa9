import { platformGuide, useGuide } from '../stores/guide';

/** The global slot of the platform set-up guide dialog. */
export function PlatformGuideHost() {
  const platformId = useGuide((s) => s.platformId);
  const close = useGuide((s) => s.close);
  const Guide = platformId ? platformGuide(platformId) : undefined;
  return Guide ? <Guide onClose={close} /> : null;
}
