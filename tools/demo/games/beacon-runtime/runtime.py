#!/usr/bin/python3
"""Beacon Runtime: tells the tale in the folder it is started in (a game's install folder)."""
import pathlib
import runpy
import tkinter as tk

tale = pathlib.Path.cwd() / "tales.py"
story = runpy.run_path(str(tale)) if tale.is_file() else {"TITLE": "Beacon Runtime",
                                                            "PAGES": ["No tale here. Launch a tale from Pellum."]}

root = tk.Tk()
root.title(story["TITLE"])
root.configure(bg="#14213d")
root.resizable(False, False)
text = tk.Label(root, font=("Serif", 18), bg="#14213d", fg="#fca311", wraplength=520, width=34, height=6)
text.pack(padx=24, pady=(24, 8))
pages = list(story["PAGES"])


def turn():
    if pages:
        text.configure(text=pages.pop(0))
    else:
        root.destroy()


tk.Button(root, text="Next", font=("Sans", 13), command=turn).pack(pady=(0, 20))
turn()
root.mainloop()
