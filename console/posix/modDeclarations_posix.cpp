// POSIX backend of modDeclarations (placeholder).
