"""The demo suite: exercises part of the bookshelf API (some operations, parameters and statuses
are left out on purpose, so the coverage report has gaps to show). A parameter is fully covered
once each keyword of its schema has seen every outcome it can have, a value it accepts and one it
refuses, so a few tests send values the document refuses, which the app answers with 400."""

import pytest


def test_lists_the_seeded_books(client):
    response = client.get("/api/books")
    assert response.status_code == 200
    assert [b["title"] for b in response.get_json()] == [
        "The Compleat Angler",
        "Flatland",
        "Leaves of Grass",
    ]


@pytest.mark.parametrize("limit, status", [(1, 200), (50, 200), (0, 400), (51, 400), ("ten", 400)])
def test_limit_is_a_number_from_1_to_50(client, limit, status):
    assert client.get("/api/books", query_string={"limit": limit}).status_code == status


def test_filters_by_author(client):
    response = client.get("/api/books", query_string={"author": "Walt Whitman"})
    assert [b["year"] for b in response.get_json()] == [1855]


def test_refuses_an_empty_author(client):
    assert client.get("/api/books", query_string={"author": ""}).status_code == 400


def test_adds_a_book_and_reads_it_back(client):
    created = client.post(
        "/api/books",
        json={"title": "Micrographia", "author": "Robert Hooke", "year": 1665, "tags": ["science"]},
    )
    assert created.status_code == 201
    book = created.get_json()
    assert client.get(f"/api/books/{book['id']}").get_json() == book


@pytest.mark.parametrize(
    "body",
    [
        {"author": "Nobody"},
        {"title": "Too early", "author": "Someone", "year": 1200},
        {"title": "Odd tags", "author": "Someone", "tags": ["cookery"]},
    ],
)
def test_refuses_books_that_do_not_fit(client, body):
    assert client.post("/api/books", json=body).status_code == 400


def test_unknown_book_is_not_found(client):
    assert client.get("/api/books/999").status_code == 404


def test_reviews_are_filtered_by_rating(client):
    for rating in (2, 5):
        response = client.post(
            "/api/books/2/reviews", json={"rating": rating}, headers={"X-Reviewer": "ada_l"}
        )
        assert response.status_code == 201
    response = client.get("/api/books/2/reviews", query_string={"min_rating": 4})
    assert response.get_json() == [{"rating": 5, "text": None}]


@pytest.mark.parametrize("reviewer", ["Ada", "ad"])
def test_reviewer_must_be_a_user_name(client, reviewer):
    response = client.post(
        "/api/books/2/reviews", json={"rating": 3}, headers={"X-Reviewer": reviewer}
    )
    assert response.status_code == 400
