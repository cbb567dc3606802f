#!/usr/bin/python3
"""Tidepool Sums: add up the shells in the pool before the tide comes back in. "--quick" plays three rounds."""
import random
import sys
import tkinter as tk

ROUNDS = 3 if "--quick" in sys.argv[1:] else 10


class Game:
    def __init__(self, root):
        self.root = root
        self.round = 0
        self.correct = 0
        self.question = tk.Label(root, font=("Sans", 28), bg="#0e4d64", fg="#e8f6ef", width=18, pady=24)
        self.question.pack(fill="x")
        self.buttons = tk.Frame(root, bg="#0e4d64")
        self.buttons.pack(fill="x", pady=12)
        self.answers = [tk.Button(self.buttons, font=("Sans", 18), width=5) for _ in range(4)]
        for button in self.answers:
            button.pack(side="left", expand=True, padx=8)
        self.status = tk.Label(root, font=("Sans", 12), bg="#0e4d64", fg="#b8e0d2")
        self.status.pack(fill="x", pady=(0, 12))
        self.next_round()

    def next_round(self):
        if self.round == ROUNDS:
            self.question.configure(text=f"{self.correct} of {ROUNDS} right")
            for button in self.answers:
                button.configure(state="disabled", text="")
            self.status.configure(text="The tide is in. Thanks for playing!")
            return
        self.round += 1
        a, b = random.randint(2, 40), random.randint(2, 40)
        total = a + b
        choices = {total}
        while len(choices) < 4:
            choices.add(total + random.choice([-10, -3, -2, -1, 1, 2, 3, 10]))
        self.question.configure(text=f"{a} + {b} shells?")
        for button, choice in zip(self.answers, random.sample(sorted(choices), 4)):
            button.configure(text=str(choice), command=lambda c=choice: self.pick(c == total))
        self.status.configure(text=f"Round {self.round} of {ROUNDS}    Right so far: {self.correct}")

    def pick(self, right):
        self.correct += right
        self.next_round()


root = tk.Tk()
root.title("Tidepool Sums")
root.configure(bg="#0e4d64")
root.resizable(False, False)
Game(root)
root.mainloop()
