"""The second bundled example: a small animal-shelter API built with FastAPI.

Its contract is openapi.json beside this file, written by hand in OpenAPI 3.1 (FastAPI's own
generated document is not used, so the example shows a map built from a document the team owns).
"""

from typing import Literal, Optional

from fastapi import FastAPI, HTTPException, Path, Query, Response
from pydantic import BaseModel, Field

Species = Literal["cat", "dog", "rabbit"]


class NewAnimal(BaseModel):
    name: str = Field(min_length=1, max_length=40)
    species: Species
    age_years: int = Field(ge=0, le=40)
    nickname: Optional[str] = None


class Animal(NewAnimal):
    id: int


def create_app() -> FastAPI:
    app = FastAPI(title="Shelter")
    animals: dict[int, Animal] = {}

    def admit(fields: dict) -> Animal:
        animal = Animal(id=len(animals) + 1, **fields)
        animals[animal.id] = animal
        return animal

    admit({"name": "Miso", "species": "cat", "age_years": 3, "nickname": None})
    admit({"name": "Biscuit", "species": "dog", "age_years": 7, "nickname": "Bis"})

    @app.get("/animals")
    def list_animals(
        species: Optional[Species] = None, limit: int = Query(default=10, ge=1, le=20)
    ) -> list[Animal]:
        found = [a for a in animals.values() if species is None or a.species == species]
        return found[:limit]

    @app.post("/animals", status_code=201)
    def admit_animal(animal: NewAnimal) -> Animal:
        return admit(animal.model_dump())

    @app.get("/animals/{animal_id}")
    def get_animal(animal_id: int = Path(gt=0)) -> Animal:
        if animal_id not in animals:
            raise HTTPException(status_code=404, detail="no such animal")
        return animals[animal_id]

    @app.delete("/animals/{animal_id}", status_code=204)
    def adopt_animal(animal_id: int) -> Response:
        if animals.pop(animal_id, None) is None:
            raise HTTPException(status_code=404, detail="no such animal")
        return Response(status_code=204)

    return app
