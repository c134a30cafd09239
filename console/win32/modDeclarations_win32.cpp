// Win32 backend of modDeclarations (placeholder).
