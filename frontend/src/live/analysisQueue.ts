import { api } from '../api/general';
import { useProbe } from '../stores/probe';

let chain: Promise<void> = Promise.resolve();

/** Appends one analysis pass to a single chain so passes never overlap; each ends with a data-version step. */
export function queueAnalysis(): Promise<void> {
  chain = chain.then(async () => {
    useProbe.getState().setAnalyzing(true);
    try {
      await api.analyzePending(500);
    } catch {
      // The pages reload whatever was parsed; a failed pass is not the user's concern here.
    }
    useProbe.getState().setAnalyzing(false);
    useProbe.getState().bumpDataVersion();
  });
  return chain;
}
