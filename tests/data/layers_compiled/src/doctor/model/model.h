// The doctor's model layer of the small tree: only there to be linked.
