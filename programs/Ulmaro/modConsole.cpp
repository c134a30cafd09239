// modConsole (placeholder).
