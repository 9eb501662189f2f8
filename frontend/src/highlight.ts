// Syntax highlighting with the core of highlight.js; each language's grammar is a chunk of its
// own, fetched (from our own /assets) only when a text in that language is first shown.
import hljs from 'highlight.js/lib/core';
import type { LanguageFn } from 'highlight.js';

type Loader = () => Promise<{ default: LanguageFn }>;

const LOADERS: Record<string, Loader> = {
  bash: () => import('highlight.js/lib/languages/bash'),
  c: () => import('highlight.js/lib/languages/c'),
  cpp: () => import('highlight.js/lib/languages/cpp'),
  csharp: () => import('highlight.js/lib/languages/csharp'),
  css: () => import('highlight.js/lib/languages/css'),
  diff: () => import('highlight.js/lib/languages/diff'),
  dockerfile: () => import('highlight.js/lib/languages/dockerfile'),
  go: () => import('highlight.js/lib/languages/go'),
  ini: () => import('highlight.js/lib/languages/ini'),
  java: () => import('highlight.js/lib/languages/java'),
  javascript: () => import('highlight.js/lib/languages/javascript'),
  json: () => import('highlight.js/lib/languages/json'),
  kotlin: () => import('highlight.js/lib/languages/kotlin'),
  makefile: () => import('highlight.js/lib/languages/makefile'),
  markdown: () => import('highlight.js/lib/languages/markdown'),
  php: () => import('highlight.js/lib/languages/php'),
  python: () => import('highlight.js/lib/languages/python'),
  ruby: () => import('highlight.js/lib/languages/ruby'),
  rust: () => import('highlight.js/lib/languages/rust'),
  scss: () => import('highlight.js/lib/languages/scss'),
  sql: () => import('highlight.js/lib/languages/sql'),
  swift: () => import('highlight.js/lib/languages/swift'),
  typescript: () => import('highlight.js/lib/languages/typescript'),
  xml: () => import('highlight.js/lib/languages/xml'),
  yaml: () => import('highlight.js/lib/languages/yaml'),
};

const ALIASES: Record<string, string> = {
  sh: 'bash', shell: 'bash', zsh: 'bash', console: 'bash',
  h: 'c', hpp: 'cpp', cc: 'cpp', cxx: 'cpp', hh: 'cpp', 'c++': 'cpp',
  cs: 'csharp', js: 'javascript', jsx: 'javascript', mjs: 'javascript', cjs: 'javascript',
  ts: 'typescript', tsx: 'typescript', py: 'python', rb: 'ruby', rs: 'rust', kt: 'kotlin', kts: 'kotlin',
  yml: 'yaml', html: 'xml', htm: 'xml', svg: 'xml', toml: 'ini', cfg: 'ini', conf: 'ini',
  md: 'markdown', mk: 'makefile', patch: 'diff', docker: 'dockerfile', jsonc: 'json',
};

const loading = new Map<string, Promise<boolean>>();

// The registered name for a fence tag or a file extension, or nothing when we have no grammar.
export function languageFor(tag: string | undefined): string | undefined {
  if (!tag) return undefined;
  const name = tag.trim().toLowerCase();
  const known = ALIASES[name] ?? name;
  return known in LOADERS ? known : undefined;
}

export function languageOfPath(path: string): string | undefined {
  const base = path.split('/').pop() ?? '';
  if (/^(GNU)?makefile$/i.test(base)) return 'makefile';
  if (/^dockerfile/i.test(base)) return 'dockerfile';
  const dot = base.lastIndexOf('.');
  return dot > 0 ? languageFor(base.slice(dot + 1)) : undefined;
}

export function ensureLanguage(name: string): Promise<boolean> {
  if (hljs.getLanguage(name)) return Promise.resolve(true);
  let p = loading.get(name);
  if (!p) {
    p = LOADERS[name]()
      .then((m) => {
        hljs.registerLanguage(name, m.default);
        return true;
      })
      .catch(() => false);
    loading.set(name, p);
  }
  return p;
}

// Highlighted HTML of `code` (escaped by highlight.js itself), or nothing when the language is
// not known or not loaded yet.
export function highlightNow(code: string, language: string): string | undefined {
  if (!hljs.getLanguage(language)) return undefined;
  return hljs.highlight(code, { language, ignoreIllegals: true }).value;
}
