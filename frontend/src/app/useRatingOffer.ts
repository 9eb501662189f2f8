// An answered chat that waits for a rating is offered once (remembered in this browser).
import { useEffect, useState } from 'react';
import { api, type Chat } from '../api';

const OFFERED_KEY = 'drovale.rating-offered';

export function useRatingOffer(accepted: boolean) {
  const [offer, setOffer] = useState<Chat | null>(null);
  useEffect(() => {
    if (!accepted) return;
    api
      .unrated()
      .then((chat) => {
        if (!chat) return;
        const offered: number[] = JSON.parse(localStorage.getItem(OFFERED_KEY) ?? '[]');
        if (offered.includes(chat.id)) return;
        localStorage.setItem(OFFERED_KEY, JSON.stringify([...offered, chat.id].slice(-200)));
        setOffer(chat);
      })
      .catch(() => undefined);
  }, [accepted]);
  return [offer, setOffer] as const;
}
