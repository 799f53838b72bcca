// Filled by the library's own code.
