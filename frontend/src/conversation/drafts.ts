// A half-typed question, kept per chat in this browser: switching chats or reloading the page
// loses nothing. Sent questions are cleared.
import { useCallback, useState } from 'react';

const key = (chatId: number) => `drovale.draft.${chatId}`;

function read(chatId: number): string {
  try {
    return localStorage.getItem(key(chatId)) ?? '';
  } catch {
    return '';
  }
}

export function useDraft(chatId: number): [string, (text: string) => void] {
  const [text, setText] = useState(() => read(chatId));
  const update = useCallback(
    (next: string) => {
      setText(next);
      try {
        if (next.trim()) localStorage.setItem(key(chatId), next);
        else localStorage.removeItem(key(chatId));
      } catch {
        // Storage full or refused: the draft lives as long as the page.
      }
    },
    [chatId],
  );
  return [text, update];
}

// A deleted chat's draft goes with it.
export function dropDraft(chatId: number) {
  try {
    localStorage.removeItem(key(chatId));
  } catch {
    // nothing kept, nothing to drop
  }
}
