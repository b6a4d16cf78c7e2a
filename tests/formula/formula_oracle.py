"""Evaluates formula texts with Python's own evaluator, as the test oracle.

Input (argv[1]): a JSON object {"variables": {name: value}, "formulas": [text]}.
Output: one line per formula, "OK <repr of the float>" or "ERR <exception>".

The formula syntax differs from Python's in one token only: '^' is the power
operator. Number literals are evaluated as floats, so that every operation is
the same IEEE double operation the engine performs, in the same order.
"""
import ast
import json
import math
import sys


class FloatLiterals(ast.NodeTransformer):
    def visit_Constant(self, node):
        if isinstance(node.value, int):
            return ast.copy_location(ast.Constant(float(node.value)), node)
        return node


def namespace(variables):
    names = {"__builtins__": {}}
    for fn, impl in (("sqrt", math.sqrt), ("sin", math.sin), ("cos", math.cos), ("abs", abs)):
        for spelled in (fn, fn.upper(), fn.capitalize()):
            names[spelled] = impl
    for spelled in ("pi", "PI", "Pi", "pI"):
        names[spelled] = math.pi
    names.update(variables)
    return names


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        job = json.load(f)
    names = namespace({k: float(v) for k, v in job["variables"].items()})
    out = []
    for text in job["formulas"]:
        try:
            tree = ast.parse(text.strip().replace("^", "**"), mode="eval")
            code = compile(ast.fix_missing_locations(FloatLiterals().visit(tree)), "<formula>", "eval")
            value = float(eval(code, names))
            out.append("OK " + repr(value))
        except Exception as e:  # noqa: BLE001 - every failure is an answer here
            out.append("ERR " + type(e).__name__)
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
