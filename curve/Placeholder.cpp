// The tone-curve model comes with its own change.
