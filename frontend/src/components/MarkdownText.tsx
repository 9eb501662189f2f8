// Markdown of the answers and steps. The renderer is a chunk of its own; once it has loaded (and
// main.tsx loads it before a chat is first drawn) it is used at once, so a text never shows raw
// first and formatted a moment later. Plain text stays for good if the chunk cannot be loaded.
import { lazy, Suspense, type ComponentType } from 'react';
import { Boundary } from './Boundary';

type MarkdownProps = { text: string; className?: string };
let loaded: ComponentType<MarkdownProps> | null = null;
const load = () =>
  import('./Markdown').then((m) => {
    loaded = m.default;
    return m;
  });
const LazyMarkdown = lazy(load);

export function preloadMarkdown(): Promise<void> {
  return load().then(
    () => undefined,
    () => undefined,
  );
}

export function MarkdownText({ text, className }: MarkdownProps) {
  if (loaded) {
    const Loaded = loaded;
    return <Loaded text={text} className={className} />;
  }
  const plain = <div className={`markdown plain ${className ?? ''}`}>{text}</div>;
  return (
    <Boundary fallback={plain}>
      <Suspense fallback={plain}>
        <LazyMarkdown text={text} className={className} />
      </Suspense>
    </Boundary>
  );
}
