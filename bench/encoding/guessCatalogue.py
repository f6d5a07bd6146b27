"""The translations installed under /usr/share/locale, as prose samples."""
import gettext, glob, re


def catalogue(lang, originals=False):
    lines = []
    for mo in sorted(glob.glob(f"/usr/share/locale/{lang}/LC_MESSAGES/*.mo")):
        try:
            with open(mo, "rb") as f:
                catalog = gettext.GNUTranslations(f)._catalog
        except Exception:
            continue
        for key, value in catalog.items():
            text = key if originals else value
            if not isinstance(text, str) or len(text) < 40:
                continue
            text = re.sub(r"%[-0-9.]*[a-zA-Z]|\\[nt]|[<>{}\[\]|_]", "", text).replace("\n", " ").strip()
            if originals:  # English as typeset: ’ “ ” — …
                text = re.sub(r"(\w)'(\w)", r"\1’\2", text)
                text = re.sub(r'"([^"]*)"', r"“\1”", text).replace(" - ", " — ").replace("...", "…")
            lines.append(text)
    return lines
