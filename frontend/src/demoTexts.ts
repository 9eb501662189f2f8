// The demonstrations in English: their stored texts are Russian, and the English interface shows
// its own forms of them (chat titles, questions, steps, answers, reasons and source notes). The
// forms are a chunk of their own, fetched only for a demonstration in English.
import { useEffect, useState } from 'react';
import type { Chat, Message } from './api';

export type DemoForms = Record<string, string>;
let forms: DemoForms | null = null;

export function loadDemoEnglish(): Promise<DemoForms | null> {
  return import('./demoEnglish').then(
    (m) => (forms = m.default),
    () => null,
  );
}

export function useDemoEnglish(active: boolean): DemoForms | null {
  const [loaded, setLoaded] = useState(forms);
  useEffect(() => {
    if (active && !loaded) void loadDemoEnglish().then(setLoaded);
  }, [active, loaded]);
  return active ? loaded : null;
}

const say = (f: DemoForms, text: string | null) => (text === null ? null : f[text] ?? text);

export function demoChats(chats: Chat[], f: DemoForms | null): Chat[] {
  return f ? chats.map((c) => ({ ...c, title: say(f, c.title) ?? c.title })) : chats;
}

export function demoMessages(messages: Message[], f: DemoForms | null): Message[] {
  if (!f) return messages;
  return messages.map((m) => ({
    ...m,
    content: say(f, m.content),
    confidence_reasoning: say(f, m.confidence_reasoning),
    sources: Array.isArray(m.sources)
      ? m.sources.map((s) => (s && typeof s === 'object' && typeof (s as { relevance?: unknown }).relevance === 'string' ? { ...s, relevance: say(f, (s as { relevance: string }).relevance) } : s))
      : m.sources,
  }));
}
