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
    functions = {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            functions.setdefault(node.name, []).append(node)
    constants = {node.target.id for node in tree.body if isinstance(node, ast.AnnAssign)}
    public = {name for name in dir(_acctoken) if not name.startswith("__")} | {"__version__"}
    assert set(functions) | constants == public
    for name, nodes in functions.items():
        signature = inspect.signature(getattr(_acctoken, name)).parameters
        # Each overload's parameters, and all of them together, as the extension has them.
        named = {}
        for node in nodes:
            for kind, arguments in (("POSITIONAL_ONLY", node.args.posonlyargs),
                                    ("POSITIONAL_OR_KEYWORD", node.args.args),
                                    ("KEYWORD_ONLY", node.args.kwonlyargs)):
                for argument in arguments:
                    assert signature[argument.arg].kind.name == kind, (name, argument.arg)
                    named[argument.arg] = kind
        assert list(named) == list(signature), name
        assert getattr(_acctoken, name).__doc__, name
    assert set(acctoken.__all__) == {n for n in public if not n.startswith("_")} | {"__version__"}


def test_help_tells_of_the_package():
    assert "tokens(records)" in acctoken.__doc__
    assert "UTF-8" in acctoken.token.__doc__ and "GIL" in acctoken.tokens.__doc__
    assert "refused=None" in acctoken.tokens.__doc__ and "TypeError" in acctoken.tokens.__doc__
