// A module in a folder below the page, imported by main.js: it carries no
// digest of its own and loads under the policy's 'self'.
export const marker = 'module';
