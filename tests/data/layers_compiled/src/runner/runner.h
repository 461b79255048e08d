// The runner below the ladder.
inline int Runner() { return 1; }
