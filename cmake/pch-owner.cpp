// Compiles nothing of its own: its target builds a precompiled header the others reuse.
