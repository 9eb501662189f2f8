// Whether the sources an answer cited still say what they said: the program compares the cited
// lines with the folder as it is now (GET /api/chats/{id}/sources-status). Here: the statuses by
// answer, the words for them in both languages, and the hook that keeps them current.
import { useEffect, useState } from 'react';
import { api, type SourceStatus } from '../api';
import type { Language } from '../i18n';

const texts = {
  en: {
    changed: 'changed',
    moved: 'moved',
    missing: 'file gone',
    edited: 'The cited lines have changed since this answer.',
    movedTo: 'The cited lines have moved since this answer: they now stand at lines {from}–{to}.',
    movedEdited: 'The cited lines have moved and changed since this answer: most of them now stand at lines {from}–{to}.',
    shortened: 'The file has been shortened since this answer: it now ends at line {total}, before the cited lines end.',
    gone: 'The cited file no longer exists.',
    shownNow: 'Shown as the file stands now.',
  },
  ru: {
    changed: 'изменено',
    moved: 'перемещено',
    missing: 'файла нет',
    edited: 'Процитированные строки изменились после этого ответа.',
    movedTo: 'Процитированные строки переместились после этого ответа: теперь это строки {from}–{to}.',
    movedEdited: 'Процитированные строки переместились и изменились после этого ответа: большая их часть теперь в строках {from}–{to}.',
    shortened: 'Файл стал короче после этого ответа: теперь он заканчивается на строке {total}, раньше конца процитированных строк.',
    gone: 'Процитированного файла больше нет.',
    shownNow: 'Показано, как файл выглядит сейчас.',
  },
} as const;

// The statuses of one chat, by answer message id, in the order of each answer's sources.
export type StatusesByAnswer = Map<number, (SourceStatus | undefined)[]>;

export function byAnswer(list: SourceStatus[]): StatusesByAnswer {
  const out: StatusesByAnswer = new Map();
  for (const s of list) {
    const row = out.get(s.message_id) ?? [];
    row[s.index] = s;
    out.set(s.message_id, row);
  }
  return out;
}

// Worth telling: the cited lines differ, or their file is gone.
export function isFlagged(s: SourceStatus | undefined): s is SourceStatus {
  return s?.status === 'changed' || s?.status === 'missing';
}

// The short mark beside a citation, or nothing when there is nothing to tell.
export function markOf(s: SourceStatus | undefined, lang: Language): string | undefined {
  if (!isFlagged(s)) return undefined;
  const w = texts[lang];
  if (s.status === 'missing') return w.missing;
  return s.moved_to ? w.moved : w.changed;
}

// A sentence on what changed, or nothing when there is nothing to tell.
export function describe(s: SourceStatus | undefined, lang: Language): string | undefined {
  if (!isFlagged(s)) return undefined;
  const w = texts[lang];
  if (s.status === 'missing') return w.gone;
  if (s.moved_to) return (s.reason === 'moved_edited' ? w.movedEdited : w.movedTo).replace('{from}', String(s.moved_to.start_line)).replace('{to}', String(s.moved_to.end_line));
  if (s.reason === 'shortened' && s.total_lines != null) return w.shortened.replace('{total}', String(s.total_lines));
  return w.edited;
}

// The export's note for each source that changed, by answer message id and source position.
export function sourceNotes(list: SourceStatus[], lang: Language): (messageId: number, index: number) => string | undefined {
  const statuses = byAnswer(list);
  return (messageId, index) => describe(statuses.get(messageId)?.[index], lang);
}

export function shownNowText(lang: Language): string {
  return texts[lang].shownNow;
}

// The chat's statuses, read when its answers change and again when the person comes back to the
// page (the code may have been edited meanwhile). `answersKey` names the answers that cite
// (empty: none, and nothing is asked).
export function useSourcesStatus(chatId: number, answersKey: string, skip: boolean): StatusesByAnswer | null {
  const [statuses, setStatuses] = useState<StatusesByAnswer | null>(null);
  useEffect(() => {
    if (skip || answersKey === '') {
      setStatuses(null);
      return;
    }
    let live = true;
    const load = () =>
      api.sourcesStatus(chatId).then(
        (r) => live && setStatuses(byAnswer(r.sources)),
        () => undefined, // without statuses the citations simply show no marks
      );
    void load();
    const again = () => {
      if (document.visibilityState === 'visible') void load();
    };
    window.addEventListener('focus', again);
    document.addEventListener('visibilitychange', again);
    return () => {
      live = false;
      window.removeEventListener('focus', again);
      document.removeEventListener('visibilitychange', again);
    };
  }, [chatId, answersKey, skip]);
  return statuses;
}
