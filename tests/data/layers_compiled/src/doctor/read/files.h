// A header of the doctor's read layer.
inline int ReadLayer() { return 1; }
