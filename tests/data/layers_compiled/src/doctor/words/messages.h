// The doctor's words layer of the small tree: only there to be linked.
