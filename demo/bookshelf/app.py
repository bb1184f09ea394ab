"""The demo's API: a small book catalogue served by Flask, as documented in openapi.yaml.

The catalogue lives in memory; every app made by `create_app` starts with the same three books.
"""

import re

from flask import Flask, jsonify, request

GENRES = {"fiction", "history", "science", "poetry", "children"}
REVIEWER = re.compile(r"[a-z][a-z0-9_]{2,15}")

SEED = [
    {"title": "The Compleat Angler", "author": "Izaak Walton", "year": 1653, "tags": ["history"]},
    {
        "title": "Flatland",
        "author": "Edwin A. Abbott",
        "year": 1884,
        "tags": ["fiction", "science"],
    },
    {"title": "Leaves of Grass", "author": "Walt Whitman", "year": 1855, "tags": ["poetry"]},
]


def error(status, message):
    return jsonify(message=message), status


def check_book_fields(body, partial):
    """The problem with a new or changed book, or None."""
    if not isinstance(body, dict) or (partial and not body):
        return "the body must be a non-empty JSON object"
    allowed = {"title", "available"} if partial else {"title", "author", "year", "tags"}
    unknown = set(body) - allowed
    if unknown:
        return f"unknown fields: {', '.join(sorted(unknown))}"
    if not partial:
        for field in ("title", "author"):
            if not isinstance(body.get(field), str) or not body[field]:
                return f"{field} is required"
    title = body.get("title", "")
    if "title" in body and (not isinstance(title, str) or not 1 <= len(title) <= 200):
        return "title must be 1 to 200 characters"
    if "year" in body and (not isinstance(body["year"], int) or not 1450 <= body["year"] <= 2100):
        return "year must be between 1450 and 2100"
    tags = body.get("tags", [])
    if not isinstance(tags, list) or not all(isinstance(t, str) for t in tags):
        return "tags must be a list of genres"
    if len(tags) > 5 or len(set(tags)) != len(tags):
        return "tags must be up to five distinct genres"
    if not set(tags) <= GENRES:
        return "tags must be up to five distinct genres"
    if "available" in body and not isinstance(body["available"], bool):
        return "available must be a boolean"
    return None


def create_app():
    app = Flask(__name__)
    books = {}
    reviews = {}

    def store(fields):
        book_id = len(books) + 1 if not books else max(books) + 1
        book = {"id": book_id, "available": True, "tags": [], **fields}
        books[book_id] = book
        reviews[book_id] = []
        return book

    for fields in SEED:
        store(dict(fields))

    @app.get("/api/books")
    def list_books():
        author = request.args.get("author")
        if author == "":
            return error(400, "author must not be empty")
        available = request.args.get("available")
        try:
            limit = int(request.args.get("limit", 20))
        except ValueError:
            return error(400, "limit must be an integer")
        if not 1 <= limit <= 50:
            return error(400, "limit must be between 1 and 50")
        found = [
            b
            for b in books.values()
            if (author is None or b["author"] == author)
            and (available is None or b["available"] == (available == "true"))
        ]
        return jsonify(found[:limit])

    @app.post("/api/books")
    def add_book():
        body = request.get_json(silent=True)
        problem = check_book_fields(body, partial=False)
        if problem:
            return error(400, problem)
        return jsonify(store(body)), 201

    @app.get("/api/books/<int:book_id>")
    def get_book(book_id):
        if book_id not in books:
            return error(404, f"no book {book_id}")
        return jsonify(books[book_id])

    @app.patch("/api/books/<int:book_id>")
    def update_book(book_id):
        if book_id not in books:
            return error(404, f"no book {book_id}")
        body = request.get_json(silent=True)
        problem = check_book_fields(body, partial=True)
        if problem:
            return error(400, problem)
        books[book_id].update(body)
        return jsonify(books[book_id])

    @app.delete("/api/books/<int:book_id>")
    def remove_book(book_id):
        if books.pop(book_id, None) is None:
            return error(404, f"no book {book_id}")
        reviews.pop(book_id, None)
        return "", 204

    @app.get("/api/books/<int:book_id>/reviews")
    def list_reviews(book_id):
        if book_id not in books:
            return error(404, f"no book {book_id}")
        min_rating = request.args.get("min_rating", type=int, default=1)
        return jsonify([r for r in reviews[book_id] if r["rating"] >= min_rating])

    @app.post("/api/books/<int:book_id>/reviews")
    def add_review(book_id):
        if book_id not in books:
            return error(404, f"no book {book_id}")
        if not REVIEWER.fullmatch(request.headers.get("X-Reviewer", "")):
            return error(400, "X-Reviewer must be a user name (a-z, 0-9, _; 3 to 16 characters)")
        body = request.get_json(silent=True)
        rating = body.get("rating") if isinstance(body, dict) else None
        if not isinstance(rating, int) or isinstance(rating, bool) or not 1 <= rating <= 5:
            return error(400, "rating must be an integer from 1 to 5")
        review = {"rating": rating, "text": body.get("text")}
        reviews[book_id].append(review)
        return jsonify(review), 201

    return app


if __name__ == "__main__":
    create_app().run(debug=True)
