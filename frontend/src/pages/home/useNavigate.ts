import { useCallback } from 'react';
import type { PageId } from '../../lib/pages';
import { usePageRequest } from '../../stores/pageRequest';
import { useProjects } from '../../stores/project';

/** Opens a page, first making the given project the active one. */
export function useNavigate() {
  const requestPage = usePageRequest((s) => s.requestPage);
  return useCallback(
    (page: PageId, projectId?: string) => {
      if (projectId) useProjects.getState().setActive(projectId);
      requestPage(page);
    },
    [requestPage],
  );
}
