// Filled in as this subsystem is built.
