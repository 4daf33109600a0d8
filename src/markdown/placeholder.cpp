// Filled in as the converter is built.
