// Sanitised Markdown with highlighted code blocks and a copy button on each. A chunk of its own
// (with the Markdown reader, the sanitiser and the highlighter): the chat list does not wait for it.
import { memo, useEffect, useMemo, useRef } from 'react';
import { renderMarkdown } from '../markdown';
import { ensureLanguage, highlightNow, languageFor } from '../highlight';
import { useI18n } from '../i18n';

const Markdown = memo(function Markdown({ text, className }: { text: string; className?: string }) {
  const html = useMemo(() => renderMarkdown(text).trim(), [text]);
  const ref = useRef<HTMLDivElement>(null);
  const { t } = useI18n();
  // The buttons outlive a change of language: they read their words from here.
  const words = useRef({ copy: t('answer.copy'), copied: t('answer.copied') });
  words.current = { copy: t('answer.copy'), copied: t('answer.copied') };

  useEffect(() => {
    ref.current?.querySelectorAll<HTMLButtonElement>('pre > button.copy').forEach((b) => {
      if (!b.dataset.copied) b.textContent = t('answer.copy');
    });
  }, [t]);

  useEffect(() => {
    const root = ref.current;
    if (!root) return;
    let cancelled = false;
    root.querySelectorAll('pre > code').forEach((node) => {
      const code = node as HTMLElement;
      const pre = code.parentElement!;
      if (!pre.querySelector('.copy')) {
        const button = document.createElement('button');
        button.type = 'button';
        button.className = 'copy';
        button.textContent = words.current.copy;
        button.addEventListener('click', () => {
          void navigator.clipboard?.writeText(code.textContent ?? '').then(() => {
            button.textContent = words.current.copied;
            button.dataset.copied = '1';
            setTimeout(() => {
              button.textContent = words.current.copy;
              delete button.dataset.copied;
            }, 1500);
          });
        });
        pre.appendChild(button);
      }
      const tag = /language-([\w+#.-]+)/.exec(code.className)?.[1];
      const language = languageFor(tag);
      if (!language) return;
      void ensureLanguage(language).then((ok) => {
        if (!ok || cancelled) return;
        // highlight.js escapes the text it is given: only its own spans are added.
        const highlighted = highlightNow(code.textContent ?? '', language);
        if (highlighted !== undefined) {
          code.innerHTML = highlighted;
          code.classList.add('hljs');
        }
      });
    });
    return () => {
      cancelled = true;
    };
  }, [html]);

  return <div ref={ref} className={`markdown ${className ?? ''}`} dangerouslySetInnerHTML={{ __html: html }} />;
});

export default Markdown;
