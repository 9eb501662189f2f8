// A short message at the bottom of the page that goes away by itself after four seconds.
import { useEffect, useState } from 'react';

export function useToast() {
  const [toast, setToast] = useState<string | null>(null);
  useEffect(() => {
    if (!toast) return;
    const timer = setTimeout(() => setToast(null), 4000);
    return () => clearTimeout(timer);
  }, [toast]);
  return [toast, setToast] as const;
}
