// The projects list: read at start-up, an added project goes first, a deleted one leaves it.
import { useCallback, useState } from 'react';
import { api, type Project } from '../api';

export function useProjects(initial: Project[] | null) {
  const [projects, setProjects] = useState(initial);
  const added = useCallback((p: Project) => setProjects((list) => [p, ...(list ?? []).filter((x) => x.id !== p.id)]), []);
  const remove = useCallback(async (p: Project) => {
    await api.deleteProject(p.id);
    setProjects((list) => (list ?? []).filter((x) => x.id !== p.id));
  }, []);
  return { projects, added, remove };
}
