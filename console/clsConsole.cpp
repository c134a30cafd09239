// clsConsole (placeholder).
