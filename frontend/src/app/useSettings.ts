// The stored settings as the page holds them (read at start-up, replaced by what each change
// answers), and whether a newer version of the program is out (asked once; no answer, no badge).
import { useCallback, useEffect, useState } from 'react';
import { api, type Settings, type SettingsChange, type UpdateStatus } from '../api';

export function useSettings(initial: Settings | null) {
  const [settings, setSettings] = useState(initial);
  const change = useCallback(async (change: SettingsChange) => {
    const next = await api.updateSettings(change);
    setSettings(next);
    return next;
  }, []);
  return [settings, change] as const;
}

export function useUpdateStatus() {
  const [update, setUpdate] = useState<UpdateStatus | null>(null);
  useEffect(() => {
    api.updateStatus().then(setUpdate, () => undefined);
  }, []);
  return [update, setUpdate] as const;
}
