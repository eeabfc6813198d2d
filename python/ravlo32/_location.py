"""Where the library is, relative to this package's folder; an install writes its own copy."""

# None in a source tree: RAVLO32_LIBRARY names the library, or the system's
# loader finds it.
LIBRARY = None
