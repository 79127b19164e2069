#!/usr/bin/env python3
"""Checks the Group Policy templates against Tarnwell's own list of policy settings.

    check_policy_templates.py DIR

DIR holds what make_policy_templates wrote: tarnwell.admx, en-US/tarnwell.adml and the list
itself (options.tsv, from the program's wire/policy_wire.h). Parses both templates as XML and
checks that there is one policy for each option of the list and none besides, each class
Both, under the program's key, with the value name, registry type and range the program
takes; and that every string, presentation, category and supportedOn reference resolves.
Prints one line per failure; exit status 0 only when there is none.
"""
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

NS = "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"
KEY = "Software\\Policies\\Tarnwell"
LIST_CHARS = 1024  # wire::smart::kListChars: the longest list the program holds, as it writes it
LIST_NAMES = 32  # wire::smart::kListNames: the most names a list holds

failures = []


def fail(text):
    failures.append(text)


def q(tag):
    return "{%s}%s" % (NS, tag)


def reference(text, kind):
    """The id in "$(kind.id)", or None when text is no such reference."""
    prefix = "$(%s." % kind
    if text and text.startswith(prefix) and text.endswith(")"):
        return text[len(prefix):-1]
    return None


def read_options(path):
    options = {}
    for line in path.read_text(encoding="utf-8").splitlines():
        if not line.strip():
            continue
        name, reg_type, kind, least, most, category, display = line.split("\t")
        if name in options:
            fail("options.tsv: %s listed twice" % name)
        options[name] = dict(type=reg_type, kind=kind, min=int(least), max=int(most),
                             category=category, display=display)
    return options


def check_root(root, tag, path):
    if root.tag != q(tag):
        fail("%s: the root is %s, not %s in the policy definitions' namespace" % (path, root.tag, tag))
    for attribute in ("revision", "schemaVersion"):
        if not root.get(attribute):
            fail("%s: %s has no %s" % (path, tag, attribute))


def main(folder):
    folder = Path(folder)
    options = read_options(folder / "options.tsv")
    admx_path, adml_path = folder / "tarnwell.admx", folder / "en-US" / "tarnwell.adml"
    admx, adml = ET.parse(admx_path).getroot(), ET.parse(adml_path).getroot()
    check_root(admx, "policyDefinitions", admx_path)
    check_root(adml, "policyDefinitionResources", adml_path)

    resources = admx.find(q("resources"))
    if resources is None or not resources.get("minRequiredRevision"):
        fail("tarnwell.admx: no resources with minRequiredRevision")
    if admx.find(q("policyNamespaces") + "/" + q("target")) is None:
        fail("tarnwell.admx: no target namespace")

    strings = {s.get("id"): (s.text or "") for s in adml.iter(q("string"))}
    presentations = {p.get("id"): p for p in adml.iter(q("presentation"))}
    categories = {c.get("name"): c for c in admx.iter(q("category"))}
    supported = {d.get("name") for d in admx.iter(q("definition"))}

    # Every reference of the ADMX resolves in the ADML, and every category's parent exists.
    for element in admx.iter():
        for attribute in ("displayName", "explainText"):
            value = element.get(attribute)
            if value is None:
                continue
            sid = reference(value, "string")
            if sid is None or sid not in strings or not strings[sid].strip():
                fail("tarnwell.admx: %s=%r of <%s %s> does not name a string of the ADML"
                     % (attribute, value, element.tag.split("}")[1], element.get("name")))
        presentation = element.get("presentation")
        if presentation is not None and reference(presentation, "presentation") not in presentations:
            fail("tarnwell.admx: presentation %r does not name one of the ADML" % presentation)
    for parent in admx.iter(q("parentCategory")):
        if parent.get("ref") not in categories:
            fail("tarnwell.admx: parent category %r is not defined" % parent.get("ref"))

    policies = admx.findall(q("policies") + "/" + q("policy"))
    seen = set()
    for policy in policies:
        name = policy.get("name")
        if name in seen:
            fail("%s: two policies of that name" % name)
        seen.add(name)
        if policy.get("class") != "Both":
            fail("%s: class %r, not Both (it must land in HKLM or HKCU)" % (name, policy.get("class")))
        if policy.get("key") != KEY:
            fail("%s: key %r, not %r" % (name, policy.get("key"), KEY))
        support = policy.find(q("supportedOn"))
        if support is None or support.get("ref") not in supported:
            fail("%s: no supportedOn that resolves" % name)
        option = options.get(name)
        if option is None:
            fail("%s: no option of the program's list" % name)
            continue
        category = policy.find(q("parentCategory"))
        if category is None or category.get("ref") != option["category"]:
            fail("%s: not in category %s" % (name, option["category"]))
        if strings.get(reference(policy.get("displayName"), "string")) != option["display"]:
            fail("%s: its display name is not the program's %r" % (name, option["display"]))
        explain = strings.get(reference(policy.get("explainText"), "string"), "")
        check_policy(name, policy, option, presentations, explain)

    for name in options:
        if name not in seen:
            fail("%s: an option of the program's list without a policy" % name)


def check_policy(name, policy, option, presentations, explain):
    elements = policy.find(q("elements"))
    children = list(elements) if elements is not None else []
    if option["kind"] == "switch":
        # A REG_DWORD of 1 when enabled, 0 when disabled: the switch's whole range.
        if option["type"] != "REG_DWORD" or (option["min"], option["max"]) != (0, 1):
            fail("%s: a switch of the list is not a REG_DWORD 0-1" % name)
        if policy.get("valueName") != name or children:
            fail("%s: a switch is the policy's own value, without elements" % name)
        for state, value in (("enabledValue", "1"), ("disabledValue", "0")):
            decimal = policy.find(q(state) + "/" + q("decimal"))
            if decimal is None or decimal.get("value") != value:
                fail("%s: %s is not the decimal %s" % (name, state, value))
        if policy.get("presentation") is not None:
            fail("%s: a switch has no presentation" % name)
        return
    if policy.get("valueName") is not None or policy.find(q("enabledValue")) is not None:
        fail("%s: the value is its element's, not the policy's" % name)
    if len(children) != 1:
        fail("%s: %d elements, not one" % (name, len(children)))
        return
    element = children[0]
    if element.get("valueName") != name or element.get("key") not in (None, KEY):
        fail("%s: the element writes %r, not the program's value" % (name, element.get("valueName")))
    if option["kind"] == "count":
        if element.tag != q("decimal") or option["type"] != "REG_DWORD":
            fail("%s: a count is a decimal element (REG_DWORD)" % name)
        if element.get("storeAsText", "false") != "false":
            fail("%s: storeAsText would write a REG_SZ the program ignores" % name)
        if (element.get("minValue"), element.get("maxValue")) != (str(option["min"]), str(option["max"])):
            fail("%s: range %s-%s, the program takes %d-%d" % (name, element.get("minValue"),
                                                              element.get("maxValue"), option["min"], option["max"]))
        control_tag = "decimalTextBox"
    else:
        if element.tag != q("text") or option["type"] != "REG_SZ":
            fail("%s: a list is a text element (REG_SZ)" % name)
        if element.get("expandable", "false") != "false":
            fail("%s: expandable would write a REG_EXPAND_SZ the program ignores" % name)
        # The program holds a list with ", " between its names: a text of the most names,
        # each parted by one character, grows by a character per separator, and must still
        # fit. The box takes no longer text than that, and the help text says the limits.
        names, longest = option["min"], option["max"]
        if names != LIST_NAMES:
            fail("%s: the list says %d names, the program holds %d" % (name, names, LIST_NAMES))
        if longest + LIST_NAMES - 1 > LIST_CHARS:
            fail("%s: a text of %d characters may be more than the %d a list holds once written "
                 "with \", \" between its names" % (name, longest, LIST_CHARS))
        if int(element.get("maxLength", "1023")) != longest:
            fail("%s: maxLength %s, not the %d characters the program takes"
                 % (name, element.get("maxLength"), longest))
        limits = "At most %d names and %d characters." % (LIST_NAMES, longest)
        if limits not in explain:
            fail("%s: the help text does not say %r" % (name, limits))
        control_tag = "textBox"
    presentation = presentations.get(reference(policy.get("presentation"), "presentation"))
    if presentation is None:
        fail("%s: no presentation" % name)
        return
    controls = [c for c in presentation if c.get("refId") is not None]
    if [c.get("refId") for c in controls] != [element.get("id")]:
        fail("%s: the presentation's controls %r do not show its element %r"
             % (name, [c.get("refId") for c in controls], element.get("id")))
    elif controls[0].tag != q(control_tag):
        fail("%s: shown by %s, not %s" % (name, controls[0].tag, control_tag))
    elif control_tag == "decimalTextBox":
        default = int(controls[0].get("defaultValue", "1"))
        if not option["min"] <= default <= option["max"]:
            fail("%s: the box's default %d is out of range" % (name, default))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
    for failure in failures:
        print("policy templates: " + failure)
    print("policy templates: %s" % ("%d failures" % len(failures) if failures else "all checks passed"))
    sys.exit(1 if failures else 0)
