// The doctor's reference layer of the small tree: only there to be linked.
