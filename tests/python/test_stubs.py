"""The package as a type checker and help() see it: its stubs name what
the extension has, with the same parameters, and every call has its
docstring."""
import ast
import inspect
import os

import acctoken
from acctoken import _acctoken


def stub():
    folder = os.path.dirname(acctoken.__file__)
    assert os.path.exists(os.path.join(folder, "py.typed"))
    with open(os.path.join(folder, "_acctoken.pyi"), encoding="utf-8") as source:
        return ast.parse(source.read())


def test_stubs_name_the_extension_s_calls_with_their_parameters():
    tree = stub()
    functions = {node.name: node for node in tree.body if isinstance(node, ast.FunctionDef)}
    constants = {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    public = {name for name in dir(_acctoken) if not name.startswith("__")} | {"__version__"}
    assert set(functions) | constants == public - {"_Text"}
    for name, node in functions.items():
        parameters = [a.arg for a in node.args.posonlyargs + node.args.args]
        assert parameters == list(inspect.signature(getattr(_acctoken, name)).parameters), name
        assert getattr(_acctoken, name).__doc__, name
    assert set(acctoken.__all__) == {n for n in public if not n.startswith("_")} | {"__version__"}


def test_help_tells_of_the_package():
    assert "tokens(records)" in acctoken.__doc__
    assert "UTF-8" in acctoken.token.__doc__ and "GIL" in acctoken.tokens.__doc__
