"""The three steps share only the saved record: measure writes it, derive
reads it, render words derive's figures.  An import that runs the wrong way
between the stage folders fails here, wherever it hides in a module."""

import ast
import shutil
import tempfile
import unittest
from pathlib import Path

PACKAGE = Path(__file__).resolve().parents[1] / "ferrybench"
STAGES = ("measure", "derive", "render")
# What each stage may import of the others; the shared modules at the top
# (results, plans, common, cli) import no stage at all.
MAY = {"measure": set(), "derive": set(), "render": {"derive"}, "": set()}
# Render words derive's figures: the statistics and the fit are decisions.
NOT_INSIDE = {"render": {"derive.stats", "derive.fit", "results", "plans"}}


def stage_of(dotted):
    """The stage folder of a module path inside the package ("" at the top)."""
    head = dotted.split(".")[0]
    return head if head in STAGES else ""


def imports(path, package):
    """Every module of package that path imports, as dotted paths from the package's top."""
    here = path.relative_to(package).with_suffix("").parts[:-1]
    found = set()
    for node in ast.walk(ast.parse(path.read_text())):
        if isinstance(node, ast.ImportFrom):
            if node.level:
                base = list(here[:len(here) - node.level + 1])
            elif (node.module or "").startswith("ferrybench"):
                base, node.module = [], node.module.removeprefix("ferrybench").lstrip(".")
            else:
                continue
            mod = [*base, *(node.module.split(".") if node.module else [])]
            for a in node.names:
                found.add(".".join([*mod, a.name]) if mod else a.name)
                found.add(".".join(mod))
        elif isinstance(node, ast.Import):
            found |= {a.name.removeprefix("ferrybench.") for a in node.names if a.name.startswith("ferrybench")}
    return {f for f in found if f}


def crossings(package=PACKAGE):
    """(importer, imported) for each import that crosses the stages the wrong way."""
    wrong = []
    for path in sorted(package.rglob("*.py")):
        rel = ".".join(path.relative_to(package).with_suffix("").parts)
        stage = stage_of(rel)
        for dotted in imports(path, package):
            target = stage_of(dotted)
            where = package / dotted.replace(".", "/")
            if not where.is_dir() and not where.with_suffix(".py").is_file():
                continue  # a name inside a module, seen beside the module itself
            if target and target != stage and target not in MAY[stage]:
                wrong.append((rel, dotted))
            elif any(dotted == n or dotted.startswith(n + ".") for n in NOT_INSIDE.get(stage, ())):
                wrong.append((rel, dotted))
    return wrong


class Stages(unittest.TestCase):
    def test_no_import_crosses_the_stages_the_wrong_way(self):
        self.assertEqual(crossings(), [])

    def test_each_stage_is_a_folder_of_its_own(self):
        for stage in STAGES:
            with self.subTest(stage):
                self.assertTrue((PACKAGE / stage / "__init__.py").is_file())
        self.assertEqual(sorted(p.name for p in PACKAGE.glob("*.py")),
                         ["__init__.py", "cli.py", "common.py", "plans.py", "results.py"])

    def test_a_wrong_way_import_planted_in_a_copy_is_found(self):
        cases = [("render/report.py", "from ..measure import instruments\n", "measure.instruments"),
                 ("derive/model.py", "from ..render import text\n", "render.text"),
                 ("measure/run.py", "from .. import derive\n", "derive"),
                 ("results.py", "from .measure import probe\n", "measure.probe"),
                 ("render/text.py", "from ..derive import stats\n", "derive.stats"),
                 ("render/plots.py", "from ferrybench.measure import series\n", "measure.series")]
        for where, line, dotted in cases:
            with self.subTest(where), tempfile.TemporaryDirectory() as d:
                copy = Path(d) / "ferrybench"
                shutil.copytree(PACKAGE, copy)
                f = copy / where
                f.write_text(line + f.read_text())
                self.assertIn((where.removesuffix(".py").replace("/", "."), dotted), crossings(copy))


if __name__ == "__main__":
    unittest.main()
