// A header of the doctor's judge layer, above the read layer.
inline int JudgeLayer() { return 2; }
