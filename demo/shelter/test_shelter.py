"""The FastAPI example's suite: exercises part of the shelter API through FastAPI's TestClient
(adoptions and some statuses are left out on purpose, so the coverage report has gaps to show).
A parameter is fully covered once each keyword of its schema has seen every outcome it can have,
a value it accepts and one it refuses, so a few tests send values the document refuses, which
FastAPI answers with 422."""

import pytest

pytest.importorskip("fastapi", reason="the FastAPI example needs FastAPI (scripts/setup.sh)")


def test_lists_the_animals(shelter):
    response = shelter.get("/animals")
    assert response.status_code == 200
    assert [a["name"] for a in response.json()] == ["Miso", "Biscuit"]


@pytest.mark.parametrize("species, names", [("cat", ["Miso"]), ("rabbit", [])])
def test_filters_by_species(shelter, species, names):
    response = shelter.get("/animals", params={"species": species})
    assert [a["name"] for a in response.json()] == names


def test_refuses_an_unknown_species(shelter):
    assert shelter.get("/animals", params={"species": "hamster"}).status_code == 422


@pytest.mark.parametrize("limit, status", [(1, 200), (20, 200), (0, 422), (21, 422), ("ten", 422)])
def test_limit_is_a_number_from_1_to_20(shelter, limit, status):
    assert shelter.get("/animals", params={"limit": limit}).status_code == status


def test_admits_an_animal_and_reads_it_back(shelter):
    admitted = shelter.post(
        "/animals", json={"name": "Clover", "species": "rabbit", "age_years": 1, "nickname": None}
    )
    assert admitted.status_code == 201
    animal = admitted.json()
    assert shelter.get(f"/animals/{animal['id']}").json() == animal


def test_refuses_an_animal_without_a_species(shelter):
    assert shelter.post("/animals", json={"name": "Ghost", "age_years": 2}).status_code == 422


def test_unknown_animal_is_not_found(shelter):
    assert shelter.get("/animals/99").status_code == 404


@pytest.mark.parametrize("animal_id", ["0", "one"])
def test_refuses_an_id_that_is_no_positive_number(shelter, animal_id):
    assert shelter.get(f"/animals/{animal_id}").status_code == 422
