{ Runs as the last step of every login (and of a new character's first
  one): PARAMETER1 is the player's index. }
uses Basic, Vrel, PrimitiveVrel;

begin
  Announce('player ' + PARAMETER1 + ' has entered the world.');
end.
