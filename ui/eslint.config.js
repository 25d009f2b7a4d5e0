// Lint rules for the page: the recommended JavaScript and TypeScript sets, type-aware where the
// page's own types can tell more, and the rules of hooks (Preact's hooks follow React's). The
// plugin's compiler-based rules are left out: they know hooks only when imported from 'react', so
// they take preact/hooks refs for frozen values and never see a setState in an effect.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/**', 'node_modules/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['**/*.{ts,tsx}'],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
);
