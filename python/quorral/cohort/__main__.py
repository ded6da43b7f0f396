from .cli import catchstops, entry

catchstops()
entry()
