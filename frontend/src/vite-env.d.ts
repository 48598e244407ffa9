/// <reference types="vite/client" />

declare const __BUILD_STAMP__: string;
