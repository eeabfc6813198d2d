"""Imports ravlo32 from an install's Python folder and reads the sample: python_check.py PYTHONDIR SAMPLE TREE [read]."""
import sys

folder, sample, tree = sys.argv[1:4]
sys.path.insert(0, folder)
import ravlo32  # noqa: E402

assert ravlo32.__file__.startswith(folder), ravlo32.__file__
assert ravlo32.library_path().startswith(tree), ravlo32.library_path()
print(ravlo32.identify(sample))
if sys.argv[4:] == ["read"]:
    with ravlo32.open(sample) as image:
        print(image.read().shape)
